// The date and Message-ID readers: the stored date form of any Date text, the
// control's date reader and writer, and the Message-ID of any header block.
#include "FuzzSupport.h"

#include "base/AppError.h"
#include "platform/mail/MailControl.h"
#include "platform/mail/MimeText.h"
#include "retrieve/ReceivedHeaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setUp();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& text : { QString::fromLatin1(bytes), QString::fromUtf8(bytes) }) {
        (void)MailStuff::FormatDate(text);
        (void)MimeText::parseDate(text);
    }
    MailControl m;
    try {
        m.setActionFlags(mailFlagFromText);
        m.setMessageText(QString::fromLatin1(bytes));
        m.setAction(mailActionGet);
        (void)MailStuff::GetMessageID(m);
        (void)MailStuff::FormatDate(m.Date());
        m.setDate(QString::fromUtf8(bytes.left(200)));
        (void)MailStuff::FormatDate(m.Date());
    } catch (const AppError&) {
    }
    return 0;
}
