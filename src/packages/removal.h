// Removing a product's package folder from the Community folder.
#pragma once
#include <string>

namespace packages {

// Runs the removal command for "community\<folderName>"; returns its exit code, -1 or -2.
int RemovePackageFolder(const std::string& folderName);

// Removes the product's package folder (and the sci-fi glider's extra folders) and checks
// that it is gone. Empty on success, else the text for the user.
std::string RemoveProduct(int product);

}  // namespace packages
