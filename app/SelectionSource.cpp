/*
 * Gives the abstract selection source its destructor, defined out of line.
 */
#include "app/SelectionSource.h"

namespace pixolet {

TSelectionSource::~TSelectionSource() = default;

}  // namespace pixolet
