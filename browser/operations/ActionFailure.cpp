/*
 * Collects the first storage failure of an action and shows it when the outermost ActionFailure is
 * destroyed. g_action stays on that outermost object, so m_outer of a deeper one points straight
 * to it, however deep the nesting.
 */
#include "ActionFailure.h"

#include "../app/MainWindow.h"
#include "../app/MessageService.h"

namespace {
// The outermost action under way (user-interface thread only).
ActionFailure *g_action = nullptr;
} // namespace

ActionFailure::ActionFailure(const QString &what) : m_outer(g_action), m_what(what)
{
    if (!m_outer)
        g_action = this;
}

ActionFailure::~ActionFailure()
{
    if (m_outer)
        return;
    // Cleared before the message is shown, so a failure during it is not noted on the ending
    // action.
    g_action = nullptr;
    if (m_failed)
        MessageService::Show(MainWindow(), m_failedWhat + QStringLiteral("\n\n") + m_reason + QLatin1Char('.'));
}

void ActionFailure::SetWhat(const QString &what)
{
    (m_outer ? m_outer : this)->m_what = what;
}

bool ActionFailure::Failed() const
{
    const ActionFailure *action = m_outer ? m_outer : this;
    return action->m_failed;
}

void ActionFailure::Dismiss()
{
    (m_outer ? m_outer : this)->m_failed = false;
}

bool ActionFailure::Note(const QString &operationMessage)
{
    if (!g_action)
        return false;
    if (!g_action->m_failed) {
        g_action->m_failed = true;
        g_action->m_failedWhat = g_action->m_what;
        g_action->m_reason = operationMessage;
    }
    return true;
}
