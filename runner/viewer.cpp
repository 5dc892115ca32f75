#include "runner/viewer.h"
namespace runner {
void writeViewer(const RunRecord&, const std::string&) {}
}
