/*
 * Captures the calling thread's policy, static priority and nice value, the last read per thread
 * through gettid. Tests compare snapshots with the defaulted == and print them in failure messages
 * through operator<<.
 */
#pragma once

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ostream>

// The calling thread's scheduling as the kernel sees it.
struct SchedulingState {
    int policy = 0;
    int priority = 0;
    int nice = 0;

    static SchedulingState current() {
        SchedulingState state;
        state.policy = sched_getscheduler(0);
        sched_param param{};
        sched_getparam(0, &param);
        state.priority = param.sched_priority;
        state.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        return state;
    }

    bool operator==(const SchedulingState&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const SchedulingState& state) {
    return out << "policy " << state.policy << " priority " << state.priority << " nice "
               << state.nice;
}
