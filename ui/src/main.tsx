import './services/console/install';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { CrashBoundary, CrashTripwire, ReportWindowBoundary } from './features/crash/CrashBoundary';
import { ReportWindow } from './features/reports/ReportWindow';
import './styles.css';

const restored = localStorage.getItem('calendar_selected_event') !== null;
console.log('[boot]', Math.floor(performance.now()), document.visibilityState, restored ? 'event-restored' : 'clean');

createRoot(document.getElementById('root')!).render(
  <CrashBoundary
    renderReport={(prefill, close) => (
      <ReportWindowBoundary close={close}>
        <ReportWindow crash dark phone={window.innerWidth < 700} onClose={close} version="" osName="" folders={{}} prefill={prefill} />
      </ReportWindowBoundary>
    )}
  >
    <CrashTripwire />
    <App />
  </CrashBoundary>,
);
