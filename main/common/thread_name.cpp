/*
 * Sets the thread names the system shows, passing each label through systemThreadName first,
 * because Linux refuses a name over 15 bytes instead of shortening it.
 */
#include "common/thread_name.h"

#include <pthread.h>

namespace ondrel {

std::string systemThreadName(std::string_view label) {
  if (label.starts_with(kThreadLabelPrefix)) label.remove_prefix(kThreadLabelPrefix.size());
  return std::string(label.substr(0, 15));
}

void nameThread(std::thread& thread, std::string_view label) {
  pthread_setname_np(thread.native_handle(), systemThreadName(label).c_str());
}

void nameThisThread(std::string_view label) { pthread_setname_np(pthread_self(), systemThreadName(label).c_str()); }

}  // namespace ondrel
