/* The connection of the streamline library's layers: lower folders reach
 * what higher ones provide (the PDF library's format family, the upright
 * rotation) through tables the higher folders register. */
#ifndef QIL_RUN_LAYERS_H
#define QIL_RUN_LAYERS_H

/* Registers every such table, once per process; safe from any thread. Every
 * process record is made after it. */
void qil_connectLayers();

#endif
