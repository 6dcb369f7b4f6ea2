#include "platform/browser/BrowserView.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "platform/dialogs/CommonDialog.h"
#include "platform/printer/Printer.h"

#include <QApplication>
#include <QAtomicInt>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QPrinter>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include <unistd.h>

namespace {

// True for a file: address of a file inside `folder`.
bool fileInFolder(const QUrl& url, const QString& folder)
{
    if (!url.isLocalFile() || folder.isEmpty())
        return false;
    const QString path = QDir::cleanPath(url.toLocalFile());
    return path.startsWith(folder + QLatin1Char('/'));
}

// Lets only the files of the shown page's own folder through; everything else,
// other local files included, is refused before it is read or sent. Runs on the
// engine's IO thread.
class LocalOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        QString allowed;
        {
            QMutexLocker lock(&mutex);
            allowed = folder;
        }
        if (!fileInFolder(info.requestUrl(), allowed)) {
            info.block(true);
            blocked.fetchAndAddRelaxed(1);
        }
    }
    void setFolder(const QString& f)
    {
        QMutexLocker lock(&mutex);
        folder = f;
    }
    QAtomicInt blocked;
    QMutex mutex;
    QString folder;
};

// The addresses a clicked link may hand to the desktop.
bool desktopScheme(const QUrl& url)
{
    const QString s = url.scheme().toLower();
    return s == QLatin1String("http") || s == QLatin1String("https") || s == QLatin1String("mailto");
}

} // namespace

class BrowserPage : public QWebEnginePage {
public:
    BrowserPage(QWebEngineProfile* profile, BrowserView* view) : QWebEnginePage(profile, view), view_(view) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        return view_->acceptNavigation(url, type, isMainFrame);
    }

private:
    BrowserView* view_;
};

// A new window is never shown, but what asked for it is only known once its first
// navigation comes: the request is opened in this page, which lets a link the user
// clicked go on to the desktop, refuses every navigation and then goes. A form with
// a target window is thus refused like any other form.
class NewWindowPage : public QWebEnginePage {
public:
    NewWindowPage(QWebEngineProfile* profile, BrowserView* view) : QWebEnginePage(profile, view), view_(view)
    {
        settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (isMainFrame && type == NavigationTypeLinkClicked && desktopScheme(url))
            view_->beforeNavigate(url, QStringLiteral("_blank"));
        deleteLater();
        return false;
    }

private:
    BrowserView* view_;
};

namespace {

// The engine's sandbox cannot run as root; it is switched off only then, and
// only before the engine starts with the first view.
bool allowRunningAsRoot()
{
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return true;
}

} // namespace

BrowserView::BrowserView(QWidget* parent) : QWebEngineView((static_cast<void>(allowRunningAsRoot()), parent))
{
    // No storage name: off the record, nothing written to disk.
    profile_ = new QWebEngineProfile(this);
    profile_->setHttpCacheType(QWebEngineProfile::NoCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    interceptor_ = new LocalOnlyInterceptor(this);
    profile_->setUrlRequestInterceptor(interceptor_);

    auto* page = new BrowserPage(profile_, this);
    QWebEngineSettings* s = page->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    // Addresses the view cannot show (mailto: and the like) reach BeforeNavigate2
    // only when the user clicked them; a page cannot start them by itself.
    s->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowUnknownUrlSchemesFromUserInteraction);
    // The viewer writes its pages in UTF-8.
    s->setDefaultTextEncoding(QStringLiteral("utf-8"));
    setPage(page);

    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus && !this->page()->isLoading())
            loading_ = false;
    });
    // A new window is never opened: a link the user clicked is offered to the
    // desktop like any other clicked link.
    connect(page, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        if (request.isUserInitiated() && desktopScheme(request.requestedUrl()))
            request.openIn(new NewWindowPage(profile_, this));
    });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        const bool inside = now && (now == this || isAncestorOf(now));
        if (inside && !hadFocus_)
            emit GotFocus();
        hadFocus_ = inside;
    });
}

BrowserView::~BrowserView()
{
    // The pages must go before the profile they were made with.
    const QObjectList kids = children();
    for (QObject* child : kids)
        delete dynamic_cast<NewWindowPage*>(child);
    delete page();
}

void BrowserView::Navigate(const QString& path)
{
    loading_ = true;
    const QFileInfo file(path);
    pending_ = QUrl::fromLocalFile(file.absoluteFilePath());
    static_cast<LocalOnlyInterceptor*>(interceptor_)->setFolder(QDir::cleanPath(file.absolutePath()));
    load(pending_);
}

bool BrowserView::acceptNavigation(const QUrl& url, QWebEnginePage::NavigationType type, bool mainFrame)
{
    // A frame shows a file of the page's own folder or nothing.
    if (!mainFrame)
        return fileInFolder(url, static_cast<LocalOnlyInterceptor*>(interceptor_)->folder);
    // The view's own Navigate is the only navigation the view makes.
    if (type == QWebEnginePage::NavigationTypeTyped && url == pending_)
        return beforeNavigate(url, QString());
    // A link the user clicked may go to the desktop; a refresh, a form, a redirect,
    // a local file or any other address is neither followed nor handed on.
    if (type == QWebEnginePage::NavigationTypeLinkClicked && desktopScheme(url))
        beforeNavigate(url, QString());
    return false;
}

QString BrowserView::LocationURL() const { return url().toString(); }

bool BrowserView::beforeNavigate(const QUrl& url, const QString& targetFrame)
{
    // Stays false when nobody is connected, which allows the navigation. A listener must answer
    // during the emit, since the pointer leads to this local.
    bool cancel = false;
    emit BeforeNavigate2(this, url.toString(), 0, targetFrame, QByteArray(), QString(), &cancel);
    return !cancel;
}

int BrowserView::BlockedRequests() const { return static_cast<LocalOnlyInterceptor*>(interceptor_)->blocked.loadRelaxed(); }

int BrowserView::QueryStatusWB(int cmdID) const
{
    if (cmdID != OLECMDID_PRINT)
        throw AppError(ErrNo::Internal, QStringLiteral("The command is not supported."));
    if (url().isEmpty())
        throw AppError(ErrNo::Internal, QStringLiteral("No document is shown."));
    // An idle page gives 1 | 2 = 3; a loading one gives only 1, and ExecWB then throws.
    return OLECMDF_SUPPORTED | (Busy() || page()->isLoading() ? 0 : OLECMDF_ENABLED);
}

void BrowserView::ExecWB(int cmdID, int cmdexecopt, const QString&, const QString&)
{
    if (!(QueryStatusWB(cmdID) & OLECMDF_ENABLED))
        throw AppError(ErrNo::Internal, QStringLiteral("The command is currently disabled."));

    QPrinter printer(QPrinter::HighResolution);
    if (cmdexecopt != OLECMDEXECOPT_DONTPROMPTUSER) {
        CommonDialog dialog;
        dialog.CancelError = true;
        try {
            dialog.ShowPrinter(&printer);
        } catch (const AppError& e) {
            if (e.number == ErrNo::DlgCancel)
                return;
            throw;
        }
    }
    // Reached only when the dialog was accepted or skipped; a cancelled one has returned above.
    Printing::jobStarting(printer);

    // The page is printed by the engine in the background; wait for it here so the
    // printer outlives the job.
    QEventLoop loop;
    // Stays false when the timer ends the loop after 120000 ms (two minutes) without a report,
    // which then counts as a printer error.
    bool ok = false;
    // The loop runs other events too, which may delete the view; this pointer then becomes null.
    QPointer<BrowserView> self(this);
    const auto finished = [&](bool success) {
        ok = success;
        loop.quit();
    };
    // Either branch connects before it starts the job, so the report cannot be missed.
    QMetaObject::Connection done;
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
        // A PDF file keeps the page's text as text.
        done = connect(this, &QWebEngineView::pdfPrintingFinished, &loop,
                       [&](const QString&, bool success) { finished(success); });
        printToPdf(printer.outputFileName(), printer.pageLayout());
    } else {
        done = connect(this, &QWebEngineView::printFinished, &loop, finished);
        print(&printer);
    }
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    if (self)
        disconnect(done);
    if (!ok)
        throw AppError(ErrNo::PrinterError, QStringLiteral("Printer error"));
}
