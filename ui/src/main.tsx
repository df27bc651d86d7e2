import './services/console/install';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { CrashBoundary, CrashTripwire } from './features/crash/CrashBoundary';
import './styles.css';

const restored = localStorage.getItem('calendar_selected_event') !== null;
console.log('[boot]', Math.floor(performance.now()), document.visibilityState, restored ? 'event-restored' : 'clean');

createRoot(document.getElementById('root')!).render(
  <CrashBoundary>
    <CrashTripwire />
    <App />
  </CrashBoundary>,
);
