// Maps for a shoot address: Google Maps on desktops; on phones the "Open with"
// chooser between Apple Maps and Google Maps.
import { useCallback, useState } from 'react';
import { opener } from '../../services/native';
import { Backdrop } from '../../shared/Backdrop';

const PROMPT_KEY = 'calendar_map_prompt';

export const googleMapsUrl = (address: string) =>
  `https://www.google.com/maps/search/?api=1&query=${encodeURIComponent(address)}`;
export const appleMapsUrl = (address: string) => `https://maps.apple.com/?q=${encodeURIComponent(address)}`;

export async function openMaps(url: string) {
  try {
    await opener.openUrl(url);
  } catch (e) {
    console.warn('Failed to open maps url', e);
  }
}

// The chooser's address, kept across a reload.
export function useMapsPrompt() {
  const [address, setAddress] = useState<string | null>(() => localStorage.getItem(PROMPT_KEY));
  const show = useCallback((a: string) => {
    localStorage.setItem(PROMPT_KEY, a);
    setAddress(a);
  }, []);
  const hide = useCallback(() => {
    localStorage.removeItem(PROMPT_KEY);
    setAddress(null);
  }, []);
  return { address, show, hide };
}

export function MapsChooser({ address, done }: { address: string; done(): void }) {
  const pick = (url: string | null) => {
    done();
    if (url) void openMaps(url);
  };
  return (
    <Backdrop className="calendar-modal-overlay cal-maps-overlay sheet" press="mousedown" self onOutside={() => pick(null)}>
      <div className="cal-modal cal-maps" role="dialog" aria-label="Open with">
        <div className="cal-sheet-handle" aria-hidden />
        <h2>Open with</h2>
        <button className="cal-plain" onClick={() => pick(appleMapsUrl(address))}>
          Apple Maps
        </button>
        <button className="cal-plain" onClick={() => pick(googleMapsUrl(address))}>
          Google Maps
        </button>
        <button className="cal-plain cal-cancel" onClick={() => pick(null)}>
          Cancel
        </button>
      </div>
    </Backdrop>
  );
}
