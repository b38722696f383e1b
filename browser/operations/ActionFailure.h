// One message per action. While an action runs, a storage operation that
// fails does not show its own message; the action notes it and, when it
// ends, shows one message that says what did not happen and why (the first
// failure's). Actions nest: the outermost one speaks for all of them, and
// later failures of the same action add nothing.
#pragma once

#include <QString>

class ActionFailure {
public:
    // what: what does not happen when a storage operation fails now, as a
    // sentence ("report.pdf was not opened."); ignored when this action is
    // part of another one, which speaks for it.
    explicit ActionFailure(const QString &what);
    ~ActionFailure();
    ActionFailure(const ActionFailure &) = delete;
    ActionFailure &operator=(const ActionFailure &) = delete;

    // The action moved on: what a failure from now on leaves undone (said
    // of the outermost action, whose message this is).
    void SetWhat(const QString &what);
    // True when a storage operation of this action (or of the action this
    // one is part of) has failed.
    bool Failed() const;
    // The failure is told another way (by the caller): nothing is shown.
    void Dismiss();

    // Called by the operation runner for a failure; true when an action
    // takes the message over (it is then not shown by the runner).
    static bool Note(const QString &operationMessage);

private:
    ActionFailure *m_outer;   // the action this one is part of, or null
    QString m_what;
    bool m_failed = false;
    QString m_failedWhat;     // what was left undone by the first failure
    QString m_reason;
};
