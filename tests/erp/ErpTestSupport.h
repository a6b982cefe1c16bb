#pragma once

#include <QString>
#include <functional>

#include "support/ErrorCapture.h"
#include "util/Error.h"
