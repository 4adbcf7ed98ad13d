// What the loaded module leaves in its own heap memory (Linux). The program
// that compiles heap_watch.cpp replaces operator new and delete, which the
// loaded module then uses too. Every block allocated with a module function
// on the stack is kept, and when the module frees it, it is set aside
// untouched instead of being freed: at the end, every block the module
// freed or still holds can be searched for a secret's texts.
#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

namespace heapwatch {

// Starts watching the mapped module; false when it is not mapped.
bool WatchTheModule();

// How many blocks the module allocated since it was watched.
std::size_t ModuleBlocks();

struct Found {
  std::size_t freed = 0;  // blocks the module freed holding one of the texts
  std::size_t live = 0;   // blocks it still holds with one of them
};
Found BlocksHolding(const std::vector<std::string_view>& texts);

}  // namespace heapwatch
