// An attachment's picture or video as a blob: address, asked for once its tile
// comes into view and let go when the tile goes.
import { useEffect, useState, type RefObject } from 'react';
import { useAttachmentUrl } from '../../services/chat/media';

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

export function useBlobUrl(ref: RefObject<Element | null>, attachmentId: number, user: string, always = false): string | null {
  return useAttachmentUrl(attachmentId, user, useVisible(ref, always));
}
