/*
 * Filters the raw X events on their way to Qt. Input and property events feed an estimate of the
 * server's clock, held as the last stamp plus the time run since. A selection request is then
 * either answered from the registered drag object, through a property on the requester's window
 * and a notify event, or passed on to Qt with an impossible time corrected. The drag object is
 * kept outside the filter, so SetDraggedData may come before or after
 * InstallSelectionRequestGuard, which needs the QGuiApplication to exist.
 */
#include "SelectionRequestGuard.h"

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// A requester's clock may lag the server's a little; one stamped further
// ahead than this is no timestamp of this server.
constexpr qint64 kFutureToleranceMs = 60 * 1000;
// The top bit marks an event sent by a client: 0x9e must become 0x1e to count as a selection
// request.
constexpr uint8_t kEventTypeMask = 0x7f;

QPointer<QMimeData> &DraggedData()
{
    // Turns null when the data object is destroyed, so later XdndSelection requests go to Qt
    // again.
    static QPointer<QMimeData> data;
    return data;
}

xcb_atom_t InternAtom(xcb_connection_t *connection, const QByteArray &name)
{
    // Waits for the server. The 0 has a missing atom created; the reply is ours to free, and a
    // null one gives XCB_ATOM_NONE.
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.constData()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return atom;
}

QByteArray AtomName(xcb_connection_t *connection, xcb_atom_t atom)
{
    xcb_get_atom_name_reply_t *reply =
        xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr);
    QByteArray name;
    // The name in the reply is not zero-terminated, hence the explicit length.
    if (reply)
        name = QByteArray(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
    std::free(reply);
    return name;
}

class SelectionRequestGuard : public QAbstractNativeEventFilter {
public:
    explicit SelectionRequestGuard(xcb_connection_t *connection) : m_connection(connection)
    {
        m_xdndSelection = InternAtom(connection, "XdndSelection");
        m_targets = InternAtom(connection, "TARGETS");
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        auto *event = static_cast<xcb_generic_event_t *>(message);
        const uint8_t type = event->response_type & kEventTypeMask;
        NoteServerTime(event, type);
        if (type != XCB_SELECTION_REQUEST)
            return false;
        auto *request = reinterpret_cast<xcb_selection_request_event_t *>(event);
        if (request->selection == m_xdndSelection && DraggedData()) {
            AnswerFromDraggedData(*request);
            return true;
        }
        // Edited in place: Qt reads this same event once the filter returns false.
        if (IsAheadOfServer(request->time))
            request->time = XCB_CURRENT_TIME;
        return false;
    }

private:
    // Events the server stamps itself tell its clock.
    void NoteServerTime(const xcb_generic_event_t *event, uint8_t type)
    {
        xcb_timestamp_t time = XCB_CURRENT_TIME;
        // The types in this range share the key press layout up to the time field.
        if (type >= XCB_KEY_PRESS && type <= XCB_LEAVE_NOTIFY)
            time = reinterpret_cast<const xcb_key_press_event_t *>(event)->time;
        else if (type == XCB_PROPERTY_NOTIFY)
            time = reinterpret_cast<const xcb_property_notify_event_t *>(event)->time;
        if (time == XCB_CURRENT_TIME)
            return;
        m_serverTime = time;
        m_sinceServerTime.start();
    }

    bool IsAheadOfServer(xcb_timestamp_t time) const
    {
        if (time == XCB_CURRENT_TIME || !m_sinceServerTime.isValid())
            return false;
        // Timestamps wrap around after 49.7 days: compare their difference.
        const auto ahead = static_cast<int32_t>(time - m_serverTime);
        // The clock now is about m_serverTime plus the elapsed time. With 5000 ms elapsed, a stamp
        // up to 65000 ms past m_serverTime passes; older stamps give a negative difference and
        // pass too.
        return ahead > m_sinceServerTime.elapsed() + kFutureToleranceMs;
    }

    void AnswerFromDraggedData(const xcb_selection_request_event_t &request)
    {
        // Old requesters may name no property; the target's atom then serves as one.
        const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
        const bool stored = StoreTarget(request.requestor, property, request.target);
        xcb_selection_notify_event_t notify;
        std::memset(&notify, 0, sizeof notify);
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        // No property tells the requester it was refused. Otherwise the data must already be
        // stored, as it reads the property on this event.
        notify.property = stored ? property : XCB_ATOM_NONE;
        xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&notify));
        xcb_flush(m_connection);
    }

    // The requested form of the dragged data into the requester's property;
    // false when the data has no such form (or it would not fit one request).
    bool StoreTarget(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target)
    {
        QMimeData *data = DraggedData();
        if (target == m_targets) {
            QList<xcb_atom_t> atoms{m_targets};
            for (const QString &format : data->formats())
                atoms.append(InternAtom(m_connection, format.toLatin1()));
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                                atoms.size(), atoms.constData());
            return true;
        }
        const QString format = QString::fromLatin1(AtomName(m_connection, target));
        // For a file list, hasFormat first runs an armed download, so the filter may block here
        // until the files are complete.
        if (format.isEmpty() || !data->hasFormat(format))
            return false;
        const QByteArray bytes = data->data(format);
        // The limit comes in 4-byte units and includes the 24-byte request header: 65535 units
        // leave 262116 bytes.
        const uint32_t maxBytes = xcb_get_maximum_request_length(m_connection) * 4 - 24;
        if (bytes.isEmpty() || static_cast<uint32_t>(bytes.size()) > maxBytes)
            return false;
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, target, 8, bytes.size(),
                            bytes.constData());
        return true;
    }

    xcb_connection_t *m_connection;
    xcb_atom_t m_xdndSelection = XCB_ATOM_NONE;
    xcb_atom_t m_targets = XCB_ATOM_NONE;
    // Set together with m_sinceServerTime; until a first stamped event, no request counts as
    // ahead.
    xcb_timestamp_t m_serverTime = XCB_CURRENT_TIME;
    QElapsedTimer m_sinceServerTime;
};

} // namespace

void InstallSelectionRequestGuard()
{
    static bool installed = false;
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (installed || !x11 || !x11->connection())
        return;
    // Set only on success, so a call made too early can be repeated.
    installed = true;
    // Lives as long as the program.
    qGuiApp->installNativeEventFilter(new SelectionRequestGuard(x11->connection()));
}

void SetDraggedData(QMimeData *data)
{
    DraggedData() = data;
}
