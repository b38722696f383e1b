// A stand-in storage library for the sign-in sequence: AuthenticateHTTP,
// Connect, Disconnect and Free, and the in-memory listings of fake_storage.h. Authentication gives the key "AKID", the
// secret "SECRET" and the chosen bucket; Connect hands out kFakeConnection
// (for the key password set, if one is); Disconnect counts the times that connection is closed.
#pragma once

#include "StorageLibrary.h"

// The connection the stand-in's Connect returns.
extern AS3_Connection *const kFakeConnection;

// How often kFakeConnection was disconnected since InstallFakeSignIn().
extern int g_fakeDisconnects;

// Makes Storage() answer with the stand-in and clears the count. `bucket` is
// the bucket authentication gives; `password`, when not null, is the only
// password accepted (null accepts any).
void InstallFakeSignIn(const char *bucket, const char *password = nullptr);

// The only password Connect accepts from now on (null: any), as a key object
// protected by another password than the account service's.
void SetFakeKeyPassword(const char *password);

// Brings the real library back.
void RemoveFakeSignIn();

class CMainFrame;
// Runs the frame's Connect command and answers its Connection dialog with the
// e-mail and the password; false when the command did not run.
bool SignInThroughConnectDialog(CMainFrame &frame, const QString &email, const QString &password);
