// The Windows platform layer's failures: the mapping of a GetLastError code
// to a Failure, taken at the failed call, which gives it back with its
// result.
#include "platform/win32_internal.h"

namespace platform::internal {

namespace {

Failure FailureOf(DWORD error) {
  Cause cause = Cause::kOther;
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      cause = Cause::kPermission;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      cause = Cause::kNoSpace;
      break;
    case ERROR_WRITE_PROTECT:
      cause = Cause::kReadOnly;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      cause = Cause::kNameTooLong;
      break;
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
      cause = Cause::kDevice;
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      cause = Cause::kInUse;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      cause = Cause::kNotFound;
      break;
    case ERROR_DIRECTORY:
      cause = Cause::kNotDirectory;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      cause = Cause::kTooManyOpen;
      break;
    case ERROR_FILE_TOO_LARGE:
      cause = Cause::kTooLarge;
      break;
  }
  return Failure{cause, static_cast<long>(error)};
}

}  // namespace

// Why the call under way fails, with this error (or, given 0, with no
// system cause): taken at the failure itself, before any clean-up can change
// the last error.
Failure Why(DWORD error) { return error == 0 ? Failure{} : FailureOf(error); }

}  // namespace platform::internal
