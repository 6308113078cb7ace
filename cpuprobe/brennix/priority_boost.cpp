#include "priority_boost.h"

#include <sys/resource.h>
#include <unistd.h>
#include <cerrno>

namespace brennix {

namespace {

constexpr int kHighestPriorityNice = -20;

}  // namespace

PriorityBoost::PriorityBoost() : m_threadId(gettid()) {
    // Nice is per thread on Linux, so the thread id limits it to this thread.
    errno = 0;
    m_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(m_threadId));
    if (errno == 0 && m_nice != kHighestPriorityNice) {
        m_niceRaised =
            setpriority(PRIO_PROCESS, static_cast<id_t>(m_threadId), kHighestPriorityNice) == 0;
    }

    // The kernel's own view (pid 0 is this thread): the pthread calls may
    // answer from a cache that other code has bypassed.
    m_policy = sched_getscheduler(0);
    if (m_policy != -1 && sched_getparam(0, &m_param) == 0) {
        sched_param raised{};
        raised.sched_priority = sched_get_priority_max(SCHED_FIFO);
        m_schedulingRaised = sched_setscheduler(0, SCHED_FIFO, &raised) == 0;
    }
}

PriorityBoost::~PriorityBoost() {
    if (m_niceRaised) {
        setpriority(PRIO_PROCESS, static_cast<id_t>(m_threadId), m_nice);
    }
    if (m_schedulingRaised) {
        sched_setscheduler(0, m_policy, &m_param);
    }
}

}  // namespace brennix
