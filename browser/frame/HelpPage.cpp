/*
 * Derives the help address from the account service's address in the environment, or else from the
 * build setting, and passes it to the caller's opener. The user sees a message only when the
 * opener returns false.
 */
#include "HelpPage.h"

#include "MessageService.h"

#include <QString>

namespace {
const char kHelpPath[] = "/help/";
} // namespace

QUrl HelpPageUrl()
{
    const QUrl service(QString::fromLocal8Bit(qgetenv("CIRROLA_AUTH_URL")), QUrl::StrictMode);
    const QString scheme = service.scheme().toLower();
    if (service.isValid() && !service.host().isEmpty() &&
        (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
        // Built afresh so that a path, query or user name in the variable is dropped: port 8443
        // with path /login becomes port 8443 with path /help/.
        QUrl help;
        help.setScheme(scheme);
        help.setHost(service.host());
        help.setPort(service.port());
        help.setPath(QString::fromLatin1(kHelpPath));
        return help;
    }
    return QUrl(QStringLiteral(BROWSER_HELP_URL));
}

void OpenHelpPage(QWidget *parent, const std::function<bool(const QUrl &)> &open)
{
    const QUrl url = HelpPageUrl();
    if (open(url))
        return;
    MessageService::Show(parent, QStringLiteral("No web browser could be started to show the help page. "
                                                "Open %1 in a web browser to read it.")
                                     .arg(url.toString()));
}
