// What other parts of the Files tab show from here.
export { RenameDialog } from './RenameDialog';
export { DeleteExposuresDialog } from './DeleteExposuresDialog';
export { FilesView, SortedViewSwitch } from './FilesView';
