#pragma once

#include "app/app.h"
#include "app/registry.h"

namespace launcher {

// Binds every method the page may call on the App, under its own name.
void bindAppMethods(MethodRegistry& registry, App& app);

}  // namespace launcher
