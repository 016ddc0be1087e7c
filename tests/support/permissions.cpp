/*
 * Clears two capability bits from the calling thread's effective set on construction and raises
 * them again on destruction if that write succeeded. The permitted set is never touched, and that
 * is what allows the destructor to take the bits back.
 */
#include "support/permissions.hpp"

#include <cstdint>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora::testing {

namespace {

struct capabilities {
  // A pid of 0 means the calling thread. Version 3 splits the 64 capability bits over two words,
  // hence two data entries; both overriding bits lie below 32, so only data[0] matters.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
};

bool read_capabilities(capabilities& caps) {
  return ::syscall(SYS_capget, &caps.header, caps.data) == 0;
}

bool write_capabilities(capabilities& caps) {
  return ::syscall(SYS_capset, &caps.header, caps.data) == 0;
}

// The capabilities that let a thread past read, write and search permissions.
constexpr std::uint32_t overriding = (1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH);

}  // namespace

permissions_held::permissions_held() {
  capabilities caps;
  if (!read_capabilities(caps)) return;
  if ((caps.data[0].effective & overriding) == 0) {
    active_ = true;
    return;
  }
  caps.data[0].effective &= ~overriding;
  // changed_ stays false for a thread that never had the bits, so the destructor leaves its
  // capabilities as they are.
  changed_ = active_ = write_capabilities(caps);
}

permissions_held::~permissions_held() {
  if (!changed_) return;
  capabilities caps;
  if (!read_capabilities(caps)) return;
  caps.data[0].effective |= caps.data[0].permitted & overriding;
  write_capabilities(caps);
}

}  // namespace velmora::testing
