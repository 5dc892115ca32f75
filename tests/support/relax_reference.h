// The relax formulas as written, serially and spring by spring: the reference that the
// solver must reproduce bit for bit at every thread count, vector path and numbering.
#ifndef TENVIK_TESTS_SUPPORT_RELAX_REFERENCE_H
#define TENVIK_TESTS_SUPPORT_RELAX_REFERENCE_H

#include <vector>

#include "plugin/relax/solver.h"
#include "plugin/relax/target.h"

namespace testsupport {

/// One evaluation of mesh (its springs, weights and inverse counts; positions and move sums
/// are not used) on the input points: the colliders on the input, iterations of the spring
/// accumulation and point update, and the blend with the input. input: at least
/// mesh.numPoints points; colliders may be null. Returns mesh.numPoints output points.
std::vector<tenvik::Vec3> referenceOutput(const tenvik::RelaxMesh& mesh,
                                          const std::vector<tenvik::Vec3>& input,
                                          const tenvik::ColliderList* colliders,
                                          const tenvik::RelaxOptions& options);

/// Test colliders. floorCollide keeps y at or above 0; sphereCollide pushes points out of
/// the sphere of radius 1.5 around (3, 0, 3), along the radius. Both write a zero offset.
void floorCollide(tenvik::Collider* self, tenvik::Vec3* out, tenvik::Vec3* offset,
                  const tenvik::Vec3* in);
void sphereCollide(tenvik::Collider* self, tenvik::Vec3* out, tenvik::Vec3* offset,
                   const tenvik::Vec3* in);

}  // namespace testsupport

#endif
