#pragma once
// The browser view: shows the viewer's pages from the work folder in a
// QWebEngineView that never reaches the network and never runs a script.
//  - Navigate(path) loads a local file.
//  - The profile is off the record (nothing on disk), JavaScript is off, local
//    pages may not reach remote URLs, and a request interceptor blocks every
//    request that is not for a file of the shown page's own folder: no other
//    local file and nothing remote is ever loaded.
//  - The view leaves a page only for the next Navigate. BeforeNavigate2 is emitted
//    for that navigation (setting *Cancel keeps the page shown) and for a link the
//    user clicked to an http:, https: or mailto: address, which is never followed
//    in the view (TargetFrameName "_blank" for a link to a new window). Refreshes,
//    forms, redirects, file: and relative targets are refused without an event.
//  - GotFocus is emitted when the keyboard focus enters the view from outside.
//  - QueryStatusWB / ExecWB answer and run the print command (OLECMDID_PRINT):
//    the print dialog of platform/dialogs, then the page printed on the printer
//    chosen. ExecWB returns once the page has been printed.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

class QWebEngineProfile;
class QWebEngineUrlRequestInterceptor;

class BrowserView : public QWebEngineView {
    Q_OBJECT
public:
    // Command identifiers, option and status bits of the print command.
    static constexpr int OLECMDID_PRINT = 6;
    static constexpr int OLECMDEXECOPT_DODEFAULT = 0;
    static constexpr int OLECMDEXECOPT_PROMPTUSER = 1;
    static constexpr int OLECMDEXECOPT_DONTPROMPTUSER = 2;
    static constexpr int OLECMDF_SUPPORTED = 1;
    static constexpr int OLECMDF_ENABLED = 2;

    explicit BrowserView(QWidget* parent = nullptr);
    ~BrowserView() override;

    // Loads the local file at `path` (a full path).
    void Navigate(const QString& path);
    // True from a Navigate until that page has finished loading.
    bool Busy() const { return loading_; }
    // The address of the page shown, as text.
    QString LocationURL() const;

    // Status bits of a command; throws AppError for a command the view does not know.
    int QueryStatusWB(int cmdID) const;
    // Runs a command; printing with OLECMDEXECOPT_DONTPROMPTUSER skips the dialog.
    // A cancelled print dialog prints nothing and is no failure.
    void ExecWB(int cmdID, int cmdexecopt, const QString& in = QString(), const QString& out = QString());

    // Requests that the interceptor has blocked since the view was made.
    int BlockedRequests() const;

signals:
    void BeforeNavigate2(QObject* pDisp, const QString& URL, int Flags, const QString& TargetFrameName,
                         const QByteArray& PostData, const QString& Headers, bool* Cancel);
    void GotFocus();

private:
    friend class BrowserPage;
    friend class NewWindowPage;
    bool beforeNavigate(const QUrl& url, const QString& targetFrame);
    bool acceptNavigation(const QUrl& url, QWebEnginePage::NavigationType type, bool mainFrame);

    QWebEngineProfile* profile_ = nullptr;
    QWebEngineUrlRequestInterceptor* interceptor_ = nullptr;
    QUrl pending_; // the page of the last Navigate
    bool loading_ = false;
    bool hadFocus_ = false;
};
