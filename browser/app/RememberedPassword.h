// The Connection dialog's remembered password: kept in the desktop's secret
// store (Secret Service on the D-Bus session, through QtKeychain), one entry
// per e-mail address, never in the settings file. Each call waits a short
// while for the store's answer, so a store that does not answer never holds
// up the program.
#pragma once

#include <QString>

namespace RememberedPassword {

// Empty when a secret store can be used; otherwise why it cannot, for the
// user to read.
QString WhyUnavailable();

// The password kept for that e-mail address, or an empty string.
QString Read(const QString &email);

// Keeps the password for that e-mail address. False when the store refused.
bool Keep(const QString &email, const QString &password);

// Removes what is kept for that e-mail address (nothing kept is fine).
void Forget(const QString &email);

} // namespace RememberedPassword
