#pragma once

// The message builders are uecs/messages.h now; this name is left for the
// window's files until they include that header.
#include "uecs/messages.h"

namespace sending = uecs;
