// GIO's headers come before any Qt header (Qt's keyword macros break them).
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "DefaultApplication.h"

#include <QFile>

#include <climits>
#include <cstdlib>
#include <memory>

namespace {

// Lets unique_ptr drop a GObject reference, so each early return below releases what it holds.
// unique_ptr does not call it for a null pointer.
template <typename T>
struct GObjectUnref {
    void operator()(T *object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

// Guesses the content type from the name alone, with no file data, so the file need not exist. The
// caller owns the returned reference; null means no default application was found.
GAppInfo *DefaultAppFor(const QString &fileName)
{
    const QByteArray name = QFile::encodeName(fileName);
    gboolean uncertain = FALSE;
    g_autofree gchar *type = g_content_type_guess(name.constData(), nullptr, 0, &uncertain);
    if (!type)
        return nullptr;
    return g_app_info_get_default_for_type(type, FALSE);
}

void NotePid(GDesktopAppInfo *, GPid pid, gpointer data)
{
    *static_cast<qint64 *>(data) = pid;
}

void OnLaunched(GAppLaunchContext *, GAppInfo *, GVariant *platformData, gpointer data)
{
    gint32 pid = 0;
    if (platformData && g_variant_lookup(platformData, "pid", "i", &pid))
        *static_cast<qint64 *>(data) = pid;
}

// Finds the executable, often a bare name, through PATH and resolves symbolic links, which gives
// the form the exe links under /proc have. If realpath fails, the path found is used unresolved.
QString ProgramOf(GAppInfo *app)
{
    const char *executable = g_app_info_get_executable(app);
    if (!executable || !*executable)
        return QString();
    g_autofree gchar *found = g_find_program_in_path(executable);
    if (!found)
        return QString();
    char resolved[PATH_MAX];
    return QFile::decodeName(realpath(found, resolved) ? resolved : found);
}

} // namespace

bool HasDefaultApplication(const QString &fileName)
{
    GObjectPtr<GAppInfo> app(DefaultAppFor(fileName));
    return app != nullptr;
}

LaunchedApplication LaunchDefaultApplication(const QString &localPath)
{
    LaunchedApplication result;
    GObjectPtr<GAppInfo> app(DefaultAppFor(localPath));
    if (!app)
        return result;
    result.program = ProgramOf(app.get());
    GObjectPtr<GFile> file(g_file_new_for_path(QFile::encodeName(localPath).constData()));
    g_autofree gchar *uri = g_file_get_uri(file.get());
    // A one-element list on the stack that borrows uri; both outlive the launch call, so the list
    // needs no freeing.
    GList uris = {uri, nullptr, nullptr};
    GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
    g_autoptr(GError) error = nullptr;
    // A desktop entry hands over the pid through a callback, other kinds through the context's
    // signal, which must be connected before the launch. The pid stays 0 when neither reports one.
    if (G_IS_DESKTOP_APP_INFO(app.get())) {
        result.launched = g_desktop_app_info_launch_uris_as_manager(
            G_DESKTOP_APP_INFO(app.get()), &uris, context.get(), G_SPAWN_SEARCH_PATH, nullptr, nullptr,
            NotePid, &result.pid, &error);
    } else {
        g_signal_connect(context.get(), "launched", G_CALLBACK(OnLaunched), &result.pid);
        result.launched = g_app_info_launch_uris(app.get(), &uris, context.get(), &error);
    }
    return result;
}
