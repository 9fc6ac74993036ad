// The translator that QelSeToQelException installs.
#pragma once

namespace qel::detail {

// Throws QELExceptionImpl (32-37, "structured exception") for the faults it lists; returns
// for any other exception code, so that the fault goes on unchanged.
void translateStructuredException(unsigned int code, void* info);

}  // namespace qel::detail
