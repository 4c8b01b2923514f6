// The own-tree check of platform/own_tree.h, over the Env in use.
#include "platform/own_tree.h"

#include "platform/env.h"

namespace velmora::fs {

std::optional<std::string> ForeignEntry(const std::string& root) {
  return CurrentEnv().ForeignEntry(root);
}

}  // namespace velmora::fs
