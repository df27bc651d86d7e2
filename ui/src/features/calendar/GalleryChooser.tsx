// The event window's Gallery button: earlier client galleries of the address,
// opened directly when there is one, else offered in a chooser.
import { useEffect, useRef, useState } from 'react';
import { LoaderCircle } from 'lucide-react';
import { opener } from '../../services/native';
import { services } from '../../services/config';
import './gallery.css';
import { companyGalleryLink, galleryAction, guestGalleryLink, type ChooserModel, type GalleryLookup } from '../../services/calendar/gallery';
import { Backdrop } from '../../shared/Backdrop';

async function openLink(url: string, what: string) {
  try {
    await opener.openUrl(url);
  } catch (e) {
    console.warn(what, e);
  }
}

export function GalleryChooser({ model, onClose }: { model: ChooserModel; onClose(): void }) {
  const choose = (url: string, what: string) => {
    onClose();
    void openLink(url, what);
  };
  return (
    <Backdrop className="calendar-modal-overlay cal-gallery-overlay" press="mousedown" self onOutside={onClose}>
      <div className="cal-modal cal-gallery-chooser" role="dialog" aria-label={model.heading}>
        <div className="cal-modal-head">
          <h2>{model.heading}</h2>
        </div>
        <div className="cal-modal-body">
          <p className="cal-gallery-text">{model.text}</p>
          {model.kind === 'many' && (
            <div className="cal-gallery-hits">
              {model.buttons.map((b, i) => (
                <button key={`${b.url}-${i}`} className={`cal-gallery-hit ${b.recent ? 'recent' : ''}`} onClick={() => choose(b.url, 'Failed to open gallery url')}>
                  <span className="cal-gallery-hit-text">
                    <span className="cal-gallery-hit-label">{b.label}</span>
                    {b.sub && <span className="cal-gallery-hit-sub">{b.sub}</span>}
                  </span>
                  {b.recent && <span className="cal-gallery-recent">Most recent</span>}
                </button>
              ))}
            </div>
          )}
        </div>
        <div className="cal-modal-foot">
          <button className="cal-plain" onClick={onClose}>
            Cancel
          </button>
          {model.kind === 'none' && (
            <button className="cal-primary cal-gallery-anyway" onClick={() => choose(model.baseUrl, 'Failed to open gallery link:')}>
              Open link anyway
            </button>
          )}
        </div>
      </div>
    </Backdrop>
  );
}

export function GalleryButton({ lookup, location }: { lookup: GalleryLookup; location: string }) {
  const [busy, setBusy] = useState(false);
  const [chooser, setChooser] = useState<ChooserModel | null>(null);
  const shown = useRef(location);
  shown.current = location;

  // A new address clears the chooser and looks its galleries up in the background.
  useEffect(() => {
    setChooser(null);
    if (!location || lookup.has(location)) return;
    lookup.get(location).catch((e) => console.warn('Gallery prefetch failed:', e));
  }, [lookup, location]);

  async function click() {
    if (busy) return;
    setBusy(true);
    const address = location;
    try {
      const answer = await lookup.get(address);
      if (shown.current !== address) return;
      const action = galleryAction(answer);
      if ('open' in action) await openLink(action.open, 'Failed to open gallery url');
      else setChooser(action.chooser);
    } catch (e) {
      console.warn('Gallery probe failed, opening the direct link instead:', e);
      await openLink(guestGalleryLink(services().galleryBase, address), 'Failed to open gallery link:');
    } finally {
      setBusy(false);
    }
  }

  return (
    <>
      <button className="cal-plain" id="calendar-gallery" aria-busy={busy} onClick={() => void click()}>
        {busy && <LoaderCircle size={14} className="spin" aria-hidden />} Gallery
      </button>
      {chooser && <GalleryChooser model={chooser} onClose={() => setChooser(null)} />}
    </>
  );
}

// "Company:" opens the back office's gallery search for that company.
export function CompanyLink({ company }: { company: string }) {
  const url = companyGalleryLink(services().companyGallerySearch, company);
  return (
    <a
      href={url}
      className="cal-company-link"
      onClick={(c) => {
        c.preventDefault();
        void openLink(url, 'Failed to open company link:');
      }}
    >
      {company}
    </a>
  );
}
