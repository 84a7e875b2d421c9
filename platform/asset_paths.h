// Files supplied with the programs (pictures, the alert sound, the demo avatars): beside the
// executable in the build tree, or in ../share/kestrix beside bin/ once installed.
#pragma once

#include <QString>

namespace platform {

// The path of relative (a file or a folder) under executableDir or executableDir/../share/kestrix,
// whichever holds it, the first winning; when neither does, the path beside the executable.
QString assetPath(const QString& relative, const QString& executableDir);

// The same for the running program's own folder.
QString assetPath(const QString& relative);

}  // namespace platform
