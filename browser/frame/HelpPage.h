// The help page: that of the account service the program signs in to.
#pragma once

#include <QUrl>

#include <functional>

class QWidget;

// The account service's help page: its address (CIRROLA_AUTH_URL, when set
// to an http or https address) with the path /help/; otherwise the help page
// setting of the build.
QUrl HelpPageUrl();

// Opens the help page in the desktop's web browser (open: the opener, for
// tests); when none can be started, says so with the address.
void OpenHelpPage(QWidget *parent, const std::function<bool(const QUrl &)> &open);
