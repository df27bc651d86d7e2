import { useEffect, useState } from 'react';
import { invoke } from './native';
import { streamUrl } from './clip';

// A placeholder screen that drives the whole road: a command for the build text
// and a clip through the loopback video server.
export function App() {
  const [build, setBuild] = useState<string>('');
  const [error, setError] = useState<string>('');
  const [clipPath, setClipPath] = useState('');
  const [src, setSrc] = useState('');

  useEffect(() => {
    invoke<string>('get_app_version')
      .then(setBuild)
      .catch((e) => setError(String(e)));
  }, []);

  async function play() {
    try {
      const port = await invoke<number>('get_video_server_port');
      setSrc(streamUrl(port, clipPath));
      setError('');
    } catch (e) {
      setError(String(e));
    }
  }

  return (
    <main className="placeholder">
      <h1>Kestrelbay</h1>
      <p id="build">{build ? `Build: ${build}` : 'Loading…'}</p>
      <input id="clip-path" value={clipPath} placeholder="/path/to/clip.mp4" onChange={(e) => setClipPath(e.target.value)} />
      <button id="play" onClick={play} disabled={!clipPath}>
        Play
      </button>
      {src && <video id="clip" src={src} controls autoPlay muted />}
      {error && <p className="error" id="error">{error}</p>}
    </main>
  );
}
