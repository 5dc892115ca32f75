// What the loader and the module side of the stand-in host share.
#ifndef TENVIK_STANDIN_MODULE_STATE_H
#define TENVIK_STANDIN_MODULE_STATE_H

namespace standin {

/// Forgets the registration (description, subscriptions, callback): a new library is
/// loaded or the old one is gone.
void resetModule();

}  // namespace standin

#endif
