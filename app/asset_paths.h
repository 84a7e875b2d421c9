// Files supplied with the application: the one lookup lives in the platform layer.
#pragma once

#include "platform/asset_paths.h"

using platform::assetPath;
