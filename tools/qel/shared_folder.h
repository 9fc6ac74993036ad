// Where the debug log lives, for the commands that show it.
#pragma once

#include <string>

namespace qel::tool {

// The shared data folder (made if missing); throws ToolError when there is none.
std::string sharedDataFolder();

}  // namespace qel::tool
