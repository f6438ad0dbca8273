/*
 * Decodes the compiled-in icon resource with a GdkPixbuf loader at the requested size, and returns
 * a referenced pixbuf or null when the resource is missing or unreadable.
 */
#include "app/shell/ProgramIcon.h"

#include "platform/log/Log.h"
#include "resources/Resources.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace app {

GdkPixbuf* loadProgramIcon(int size) {
    const resources::Resource* icon = resources::findResource(kProgramIconResource);
    if (!icon) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_set_size(loader, size, size);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, icon->data, icon->size, &error) && gdk_pixbuf_loader_close(loader, &error)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader owns the pixbuf it hands out and is unreferenced below, so this extra
        // reference is what keeps the result alive for the caller.
        if (pixbuf) g_object_ref(pixbuf);
    } else {
        LOG_WARNING << "Failed to load the window icon: " << (error ? error->message : "unknown error");
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_clear_error(&error);
    g_object_unref(loader);
    return pixbuf;
}

}  // namespace app
