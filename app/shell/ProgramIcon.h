#pragma once
// The program's icon from the compiled-in artwork. Main thread only.

typedef struct _GdkPixbuf GdkPixbuf;

namespace app {

inline constexpr const char* kProgramIconResource = "UI_IMG/icon.png";

// The icon scaled to size x size, owned by the caller (g_object_unref); null when it can't be read.
GdkPixbuf* loadProgramIcon(int size);

}  // namespace app
