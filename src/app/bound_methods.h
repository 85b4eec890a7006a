#pragma once

// Binding the page's methods to an App, and the answers the window makes ahead for the first document.

#include <string>
#include <vector>

#include "app/app.h"
#include "app/registry.h"

namespace launcher {

// Binds every method the page may call on the App, under its own name.
void bindAppMethods(MethodRegistry& registry, App& app);

// The methods the main screen asks first, when their answers are ready now
// (the start-up check has ended and nobody took its answer yet): the window
// may answer them before they are asked. None otherwise.
std::vector<std::string> methodsAnsweredAhead(App& app);

}  // namespace launcher
