// Why a call of the Linux platform layer failed: errno told as a Cause, at
// the failure itself, for the call to give back with its result; and a
// file's identity as its status gives it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "platform/platform.h"
#include "platform/posix_internal.h"

namespace platform::internal {

Failure FailureOf(int error) {
  Cause cause = Cause::kOther;
  switch (error) {
    case EACCES:
    case EPERM:
      cause = Cause::kPermission;
      break;
    case ENOSPC:
    case EDQUOT:
      cause = Cause::kNoSpace;
      break;
    case EROFS:
      cause = Cause::kReadOnly;
      break;
    case ENAMETOOLONG:
      cause = Cause::kNameTooLong;
      break;
    case EIO:
      cause = Cause::kDevice;
      break;
    case EBUSY:
    case ETXTBSY:
      cause = Cause::kInUse;
      break;
    case ENOENT:
      cause = Cause::kNotFound;
      break;
    case ENOTDIR:
      cause = Cause::kNotDirectory;
      break;
    case EMFILE:
    case ENFILE:
      cause = Cause::kTooManyOpen;
      break;
    case EFBIG:
      cause = Cause::kTooLarge;
      break;
    case ELOOP:
      cause = Cause::kLinkLoop;
      break;
  }
  return Failure{cause, error};
}

// Why the call under way fails, with errno (or, given 0, with no system
// cause): taken at the failure itself, before any clean-up can change errno.
Failure Why(int error) { return error == 0 ? Failure{} : FailureOf(error); }

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.volume = static_cast<std::uint64_t>(st.st_dev);
  id.file = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                st.st_mtim.tv_nsec;
  id.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 +
               st.st_ctim.tv_nsec;
  id.links = static_cast<std::uint64_t>(st.st_nlink);
  return id;
}

}  // namespace platform::internal
