// The ORVO product's actions and the order a run has them in.
#pragma once

#include <functional>

#include "Setup.Core.ProductInfo.h"

// Calls proc with the action classes of the current run, in order.
void EnumORVOActionClasses(const std::function<void(TSetupActionClass)>& proc);
