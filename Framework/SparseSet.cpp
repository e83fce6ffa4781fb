/*
 * Words the failure when a sparse set refuses a key: an invalid argument names the cap, any other
 * code blames lack of room.
 */
#include "Framework/SparseSet.h"

namespace Framework::Internal
{
void ReportSparseSetFailure(ErrorCode code, UInt32 key)
{
    if (code == ERROR_CODE_INVALID_ARGUMENT)
        FW_FAIL(code, "Sparse set key %u is out of range (limit %u)", key, SparseSet<UInt32>::kMaxCapacity);
    else
        FW_FAIL(code, "Unable to make room for sparse set key %u", key);
}
} // namespace Framework::Internal
