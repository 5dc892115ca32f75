#include "runner/glb_cache.h"
namespace runner {
void writeGlbCache(const RunRecord&, const std::string&) {}
}
