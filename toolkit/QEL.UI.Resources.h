// Where the toolkit reads its resources (form descriptions, skins) from: the
// running executable's resource bundle, unless a reader is installed (tests
// read the source tree's files).
#pragma once

#include <functional>
#include <string>

// The resource's bytes; raises Exception "Cannot load the resource "%s": ..."
// when it cannot be read.
std::string qeReadResource(const std::string& name);
extern std::function<std::string(const std::string& name)> qeResourceReader;
