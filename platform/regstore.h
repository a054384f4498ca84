// A per-user hierarchical key store standing in for the system registry: keys are paths
// under a root, each with named string values (empty name: the key's default value).
#pragma once

#include <optional>
#include <string>

namespace regstore {

enum class TRoot { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

// The store file; QOLBY_REGISTRY in the environment overrides the default place
// (the suite's configuration folder).
std::string StorePath();

bool KeyExists(TRoot root, const std::string& subKey);
// Creates the key (and its parents); false when the store cannot be written.
bool CreateKey(TRoot root, const std::string& subKey);
std::optional<std::string> ReadValue(TRoot root, const std::string& subKey, const std::string& name);
bool WriteValue(TRoot root, const std::string& subKey, const std::string& name, const std::string& value);

} // namespace regstore
