// An X display of its own (Xvfb) for the confirmation dialog where the
// dialog is not to appear on this one.
import {spawn} from 'node:child_process';

export async function startXvfb() {
  const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x900x24', '-nolisten', 'tcp'],
    {stdio: ['ignore', 'ignore', 'ignore', 'pipe']});
  const number = await new Promise((resolve, reject) => {
    let text = '';
    x.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    x.once('error', () => reject(new Error('Xvfb cannot start (tools/setup.sh demo installs xvfb)')));
    x.once('exit', () => reject(new Error('Xvfb did not start (tools/setup.sh demo installs xvfb)')));
  });
  return {display: `:${number}`, stop: () => x.kill()};
}
