#pragma once

namespace vorn {

class AppConnection;

// Hears of every connection that leaves the table, whatever removed it (its
// close, a failed read or send, the watchdog, "Desligar", a rebuild of the
// listener). The application side undoes there what the connection had
// asked of the PBX; the link itself knows nothing of it.
class RemovalObserver {
 public:
  virtual ~RemovalObserver() = default;
  // Called once per record, right after it has left the table (so the table
  // shows only the others) and before the connections dialog is refreshed.
  // The record is released but still readable for the length of the call.
  virtual void ConnectionRemoved(const AppConnection& removed) = 0;
};

}  // namespace vorn
