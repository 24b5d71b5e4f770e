// Removing the temporary folder of an installation run.
#pragma once
#include "common/CBxString.h"

// True when the folder itself was removed. Files that stay locked for a second are
// scheduled for deletion at the next restart.
bool remove_folder_tree(const CBxString& folder);
