// A clip from the loopback stream with the viewer's own controls.
import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from 'react';
import { Pause, Play } from 'lucide-react';
import { streamUrl } from '../../../services/workspace/previews';
import { viewer } from '../../../services/viewer/viewer';
import { clockText } from '../../../services/viewer/rules';

export type VideoHandle = { toggle(): void; time(): number };

export const VideoPlayer = forwardRef<VideoHandle, { port: number; path: string }>(function VideoPlayer({ port, path }, ref) {
  const el = useRef<HTMLVideoElement>(null);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(0);
  const [controls, setControls] = useState(true);

  const toggle = () => {
    const v = el.current;
    if (!v) return;
    if (v.paused) void v.play().catch((e) => console.log('Auto-play pending interaction', e));
    else v.pause();
  };
  useImperativeHandle(ref, () => ({ toggle, time: () => el.current?.currentTime ?? 0 }), []);

  useEffect(() => {
    const v = el.current;
    if (!v) return;
    setTime(0);
    setDuration(0);
    setControls(true);
    v.load();
    void v.play().catch((e) => console.log('Auto-play pending interaction', e));
  }, [path]);

  return (
    <div className="viewer-video" onMouseEnter={() => setControls(true)} onMouseLeave={() => setControls(false)}>
      <video
        ref={el}
        src={streamUrl(port, path)}
        crossOrigin="anonymous"
        autoPlay
        playsInline
        onClick={toggle}
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onTimeUpdate={(e) => setTime(e.currentTarget.currentTime)}
        onLoadedMetadata={(e) => {
          setDuration(e.currentTarget.duration);
          viewer.videoLoaded(e.currentTarget.duration);
        }}
      />
      {controls && (
        <div className="video-controls">
          <button type="button" onClick={toggle} aria-label={playing ? 'Pause' : 'Play'} title={playing ? 'Pause' : 'Play'}>
            {playing ? <Pause size={16} aria-hidden /> : <Play size={16} aria-hidden />}
          </button>
          <span className="video-time">{clockText(time)}</span>
          <input
            type="range"
            min={0}
            max={duration || 100}
            step={0.01}
            value={time}
            aria-label="Seek"
            onChange={(e) => {
              const t = Number(e.target.value);
              if (el.current) el.current.currentTime = t;
              setTime(t);
            }}
          />
          <span className="video-time">{clockText(duration)}</span>
        </div>
      )}
    </div>
  );
});
