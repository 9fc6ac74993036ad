#include <qelutils/broker.h>

#include "src/platform/base/settings.h"
#include "src/platform/com/broker_client.h"
#include "src/system/session_holder.h"

QelBrokerStatus qelBrokerStatus() {
  QelBrokerStatus status{};
  status.used = qel::detail::SessionHolder::instance().isEnabled();
  status.socket = win32::detail::brokerSocketPath();
  const win32::detail::BrokerStatus found = win32::detail::queryBrokerStatus();
  status.reachable = found.reachable;
  status.error = found.error;
  status.uid = found.uid;
  status.pid = found.pid;
  status.policy = found.policy;
  return status;
}
