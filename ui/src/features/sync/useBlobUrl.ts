// An attachment's picture or video as a blob: address: fetched with the bearer
// once its tile comes into view (an <img> cannot send it), revoked when the
// tile goes.
import { useEffect, useRef, useState, type RefObject } from 'react';
import type { SyncAttachment } from '../../services/chat/model';

export type BlobState = { url: string | null; failed: boolean };

function useVisible(ref: RefObject<Element | null>, always: boolean): boolean {
  const [visible, setVisible] = useState(always);
  useEffect(() => {
    if (always || visible) return;
    const el = ref.current;
    if (!el || typeof IntersectionObserver === 'undefined') {
      setVisible(true);
      return;
    }
    const watch = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) setVisible(true);
    }, { rootMargin: '200px' });
    watch.observe(el);
    return () => watch.disconnect();
  }, [ref, always, visible]);
  return visible;
}

export function useBlobUrl(
  ref: RefObject<Element | null>,
  att: SyncAttachment,
  fetchAttachment: (att: SyncAttachment, signal: AbortSignal) => Promise<Blob>,
  always = false,
): BlobState {
  const visible = useVisible(ref, always);
  const [state, setState] = useState<BlobState>({ url: null, failed: false });
  const fetchRef = useRef(fetchAttachment);
  fetchRef.current = fetchAttachment;
  const attRef = useRef(att);
  attRef.current = att;
  const id = att.id;
  useEffect(() => {
    if (!visible) return;
    const abort = new AbortController();
    let url: string | null = null;
    fetchRef
      .current(attRef.current, abort.signal)
      .then((blob) => {
        if (abort.signal.aborted) return;
        url = URL.createObjectURL(blob);
        setState({ url, failed: false });
      })
      .catch(() => {
        if (!abort.signal.aborted) setState({ url: null, failed: true });
      });
    return () => {
      abort.abort();
      if (url) URL.revokeObjectURL(url);
      setState({ url: null, failed: false });
    };
  }, [visible, id]);
  return state;
}
