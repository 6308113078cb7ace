#pragma once

#include <sched.h>
#include <sys/types.h>

namespace brennix {

// Raises the calling thread to the highest real-time (FIFO) priority and
// the lowest nice value while it lives, so a busy-wait measurement is not
// preempted; puts back the thread's scheduling policy, priority and nice
// value when destroyed. Refusals (no CAP_SYS_NICE, no RLIMIT_RTPRIO) are
// ignored: the thread then keeps what it had. Create and destroy it on the
// same thread.
class PriorityBoost {
public:
    PriorityBoost();
    ~PriorityBoost();
    PriorityBoost(const PriorityBoost&) = delete;
    PriorityBoost& operator=(const PriorityBoost&) = delete;

private:
    pid_t m_threadId = 0;
    int m_policy = 0;
    sched_param m_param{};
    bool m_schedulingRaised = false;
    int m_nice = 0;
    bool m_niceRaised = false;
};

}  // namespace brennix
