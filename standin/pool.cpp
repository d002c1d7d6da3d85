#include "standin/pool.h"

#include "standin/host_call.h"

namespace standin {

void ThreadPool::Run(MULTI_THREAD_FUNC func, void* param1, void* param2) {
  struct Job {
    MULTI_THREAD_FUNC func;
    void* param1;
    void* param2;
  } job = {func, param1, param2};
  pool_.Run(
      [](int worker, int workers, void* arg) {
        const Job& j = *static_cast<const Job*>(arg);
        CallWorker(j.func, worker, workers, j.param1, j.param2);
      },
      &job);
}

}  // namespace standin
