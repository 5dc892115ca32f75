// The effect's settings stored with the scene, in the block "TenvikData".
#ifndef TENVIK_EFFECT_SETTINGS_H
#define TENVIK_EFFECT_SETTINGS_H

#include "plugin/effect/instance.h"

namespace tenvik {

/// Writes the iterations, the weight selection and the collider objects into the block.
void saveSettings(RelaxInstance* instance, void* block);
/// Reads them back into the instance: the stored colliders are appended to its list, the
/// targets' weights and the "Current" popup's names brought up to date.
void loadSettings(RelaxInstance* instance, void* block);

}  // namespace tenvik

#endif
