#pragma once
// Small helpers shared by the test servers: ports, a trusted certificate.
#include <QString>

namespace TestSupport {

// A TCP port on 127.0.0.1 that nothing listens on right now.
quint16 freeLoopbackPort();
// Waits until 127.0.0.1:port accepts (open = true) or refuses (open = false) connections.
bool waitForPort(quint16 port, bool open, int timeoutMs);

// A test CA and a server certificate it signed for "localhost", 127.0.0.1 and ::1,
// made with openssl in dir. caFile() is what a client trusts (QUILLET_CA_FILE).
class TestCertificate {
public:
    explicit TestCertificate(const QString& dir); // generates at once; ok() tells
    bool ok() const { return ok_; }
    QString certFile() const { return cert_; }
    QString keyFile() const { return key_; }
    QString caFile() const { return ca_; }

private:
    QString cert_, key_, ca_;
    bool ok_ = false;
};

} // namespace TestSupport
