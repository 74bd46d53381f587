// Test helper: spawns a stand-in (a test server, the test host) that ends
// with the test process that spawned it, however that ends: a test that
// crashes or is killed leaves nothing behind on the stand-in's ports. setpriv
// asks the kernel for SIGKILL once its parent has gone, then runs the command
// in its own place, so the child's process id and kill() reach the command.
import { spawn } from 'node:child_process';

export function spawnStandIn(command, args, options) {
  return spawn('setpriv', ['--pdeathsig', 'KILL', command, ...args], options);
}
