// The BinHex 4.0 decoder on any text, and encode -> decode giving the data back.
#include "FuzzSupport.h"

#include "base/AppError.h"
#include "platform/mail/BinHex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setUp();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        (void)BinHex::decode(bytes);
    } catch (const AppError&) {
    }
    const QString name = QString::fromLatin1(bytes.left(20)).remove(QLatin1Char(':'));
    const BinHex::File back = BinHex::decode(BinHex::encode(bytes, name));
    if (back.data != bytes)
        FuzzSupport::broken("BinHex did not give the encoded data back");
    return 0;
}
