// Examples of the company's edit services, each opening its viewer.
import { useEffect, useState } from 'react';
import { Columns2, Image as ImageIcon, X } from 'lucide-react';
import { SERVICE_EXAMPLES, type ServiceExample } from '../../../services/prices/examples';
import { usePresence, useSheetDrag } from './presence';
import { CompareViewer, PhotoViewer } from './Viewers';
import { Backdrop } from '../../../shared/Backdrop';

export function ServiceExamples({ open, isMobile, onClose }: { open: boolean; isMobile: boolean; onClose(): void }) {
  const { mounted, visible } = usePresence(open);
  const [shown, setShown] = useState<ServiceExample | null>(null);
  const drag = useSheetDrag(100, onClose);
  useEffect(() => {
    if (!open) setShown(null);
  }, [open]);
  if (!mounted) return null;
  return (
    <Backdrop
      className={`calendar-modal-overlay sm-window-overlay ${visible ? 'visible' : ''} ${isMobile ? 'sheet' : ''}`}
      press="mousedown"
      self
      onOutside={onClose}
    >
      <div className="sm-window examples" role="dialog" aria-label="Service Examples" style={isMobile ? drag.style : undefined}>
        <div className="sm-window-head" {...(isMobile ? drag.handlers : {})}>
          {isMobile && <span className="sm-grabber" />}
          <h2>Service Examples</h2>
          <button className="sm-close" title="Close" aria-label="Close" onClick={onClose}>
            <X size={18} />
          </button>
        </div>
        <div className="sm-window-body sm-examples">
          {SERVICE_EXAMPLES.map((ex) => (
            <button key={ex.name} className="sm-example" data-kind={ex.kind} onClick={() => setShown(ex)}>
              {ex.kind === 'photo' ? <ImageIcon size={18} aria-hidden /> : <Columns2 size={18} aria-hidden />}
              <span>{ex.name}</span>
            </button>
          ))}
        </div>
      </div>
      {shown?.kind === 'photo' && <PhotoViewer name={shown.name} image={shown.image} isMobile={isMobile} onClose={() => setShown(null)} />}
      {shown?.kind === 'beforeAfter' && (
        <CompareViewer
          name={shown.name}
          beforeImage={shown.beforeImage}
          afterImage={shown.afterImage}
          isMobile={isMobile}
          onClose={() => setShown(null)}
        />
      )}
    </Backdrop>
  );
}
