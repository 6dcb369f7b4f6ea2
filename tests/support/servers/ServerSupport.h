#pragma once
// Small helpers shared by the test servers: ports, a trusted certificate.
#include <QString>

namespace TestSupport {

// A TCP port on 127.0.0.1 that nothing listens on right now.
quint16 freeLoopbackPort();
// Waits until 127.0.0.1:port accepts (open = true) or refuses (open = false) connections.
bool waitForPort(quint16 port, bool open, int timeoutMs);

// A self-signed certificate for "localhost" and 127.0.0.1, made with openssl in dir.
// certFile() doubles as the CA file a client trusts.
class TestCertificate {
public:
    explicit TestCertificate(const QString& dir); // generates at once; ok() tells
    bool ok() const { return ok_; }
    QString certFile() const { return cert_; }
    QString keyFile() const { return key_; }

private:
    QString cert_, key_;
    bool ok_ = false;
};

} // namespace TestSupport
