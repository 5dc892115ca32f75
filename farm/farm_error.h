// A fault of the farm program: one message naming the file or chunk at fault and why.
#ifndef TENVIK_FARM_FARM_ERROR_H
#define TENVIK_FARM_FARM_ERROR_H

#include <stdexcept>
#include <string>

namespace farm {

class FarmError : public std::runtime_error {
public:
    explicit FarmError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace farm

#endif
